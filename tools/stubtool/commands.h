#pragma once
// The commands of stubtool. Each takes the arguments after its name and
// returns the process exit status; usage errors print to standard error and
// return 2.

#include <span>
#include <string_view>

namespace stubtool {

using Arguments = std::span<const std::string_view>;

int RunPack(Arguments arguments);
int RunList(Arguments arguments);
int RunUnzip(Arguments arguments);
int RunMeta(Arguments arguments);
int RunFetch(Arguments arguments);
int RunReg(Arguments arguments);
int RunKeygen(Arguments arguments);
int RunSign(Arguments arguments);

}  // namespace stubtool
