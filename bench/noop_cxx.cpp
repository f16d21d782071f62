// A program that does nothing but needs the C++ runtime as a shared object.
#include <string>

int main(int argc, char **) {
  std::string words(static_cast<size_t>(argc), 'x');
  return words.size() > 1000 ? 1 : 0;
}
