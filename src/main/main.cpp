#include <cstdio>

// The window and the agent thread are not assembled yet: this entry only says so.
int main() {
  std::fputs("Quorvellan Assist: the window and the agent loop are not assembled yet.\n", stderr);
  return 1;
}
