#include "BuiltPlugin.h"
int main() { return 0; }
