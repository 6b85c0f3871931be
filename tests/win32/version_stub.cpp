// A program that does nothing; it only carries the version record until sepswap.exe exists.
int main() {
  return 0;
}
