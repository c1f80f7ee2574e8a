// Imports from a DLL that lies in no folder Wine searches, so it fails before main.
__declspec(dllimport) int absent_import_value(void);

int main(void) { return absent_import_value(); }
