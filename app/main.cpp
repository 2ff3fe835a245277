/*
 * Hands the command line to process_main and returns its exit status.
 */
#include "app/entry.hpp"

int main(int argc, char** argv) { return korvel_ru::process_main(argc, argv); }
