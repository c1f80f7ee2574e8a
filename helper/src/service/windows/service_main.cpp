#include "service/windows/service_main.h"

namespace corvane {

void WINAPI service_main(DWORD, LPWSTR*) {}

}  // namespace corvane
