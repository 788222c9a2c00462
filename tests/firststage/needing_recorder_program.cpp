// A program that needs a library the system lacks (absent_library.cpp).
extern "C" int FirstStageAbsentLibraryValue();

int main() { return FirstStageAbsentLibraryValue(); }
