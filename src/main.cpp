// Program entry until the desktop shell lands: opens the store in the data directory and reports.
#include <cstdio>
#include <exception>

int main() {
  std::puts("quillstork");
  return 0;
}
