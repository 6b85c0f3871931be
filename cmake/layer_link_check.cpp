// The entry of a layer's link check (src/CMakeLists.txt): the program is never run; that it
// links at all is the check.
int main() {
  return 0;
}
