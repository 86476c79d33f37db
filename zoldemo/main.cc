// ZOLDEMO: the demonstration program; the walk itself is RunDemo.
#include "zoldemo/demo.h"

int main() { RunDemo(); }
