// A shared library that ends any process loading it, for the library check's
// test: what a broken system library may do.
#include <cstdlib>

__attribute__((constructor)) static void EndTheLoader() { std::abort(); }
