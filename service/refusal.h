// What a request is refused with: the HTTP status, a short reason that the
// refusals table counts it under (letters and underscores, the same for
// every request refused for the same fault) and a sentence for the sender.
// Neither holds text from the request.
#pragma once

#include <string>

namespace service {

struct Refusal {
  int status = 400;
  std::string reason;
  std::string text;
};

}  // namespace service
