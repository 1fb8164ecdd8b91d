// The process entry: everything happens in run().
#include "shell/run.hpp"

int main() {
  ferrolanth::run();
  return 0;
}
