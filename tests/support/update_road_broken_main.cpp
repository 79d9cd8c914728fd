// A signed package's stand-in that dies at start: a program linked against a shared library that
// no system folder holds and no run path names, so the loader ends it (exit code 127) before main.
// The same file is the library, built with VA_ROAD_LIBRARY.
#ifdef VA_ROAD_LIBRARY
extern "C" int va_road_library_answer() { return 0; }
#else
extern "C" int va_road_library_answer();
int main() { return va_road_library_answer(); }
#endif
