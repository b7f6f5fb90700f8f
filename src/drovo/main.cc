#include "commands/commands.h"
#include "drovofs/layout.h"

int main(int argc, char** argv) {
  // The layout is fixed from the environment and working directory of the start, before anything
  // (DROVODIR in particular) changes them.
  drovo::drovofs::ProcessLayout();
  return drovo::commands::Main(argc, argv);
}
