// A library that the needing recorder links to and that is never installed
// where the loader looks: the program the first stage carries then needs a
// library this system does not have.
extern "C" int FirstStageAbsentLibraryValue() { return 7; }
