// The shared library update_needs_lib is linked against.
extern "C" int update_beside_answer() { return 0; }
