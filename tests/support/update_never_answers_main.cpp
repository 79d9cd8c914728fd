// A program that never ends by itself, whatever its arguments.
#include <unistd.h>

int main() {
  for (;;) ::pause();
}
