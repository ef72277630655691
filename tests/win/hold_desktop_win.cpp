// Holds Wine's desktop for a test run. On Windows the desktop is always there; Wine starts its
// desktop process for the first program that needs one and ends it with the last. Tests that
// each start it anew race with one another, and the one that started it can be left holding the
// test runner's output until it goes. The test script starts this first, with its output
// elsewhere, and ends it with the run.
#include <windows.h>

int main() {
  ::GetDesktopWindow();
  ::Sleep(INFINITE);
  return 0;
}
