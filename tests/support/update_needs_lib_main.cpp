// A program that needs the shared library beside it: with the library it exits 0, whatever its
// arguments; without it the loader ends it before main.
extern "C" int update_beside_answer();

int main() { return update_beside_answer(); }
