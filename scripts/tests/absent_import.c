// Imported by the program that Wine cannot start; never beside it.
__declspec(dllexport) int absent_import_value(void) { return 0; }
