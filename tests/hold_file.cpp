// Holds a file open without sharing it for a while, as a virus scanner, an
// indexer or a sync tool does with a file just written:
//
//     hold_file PATH MILLISECONDS
//
// Writes "held" and a line break once the file is open, closes it after
// MILLISECONDS and ends. Ends with 1 when the file cannot be opened.

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include <windows.h>

int main()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 3) {
        std::fputs("usage: hold_file PATH MILLISECONDS\n", stderr);
        return 2;
    }
    const HANDLE file = CreateFileW(
        arguments[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_file: cannot open the file: error %lu\n", GetLastError());
        return 1;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    Sleep(DWORD(std::wcstoul(arguments[2], nullptr, 10)));
    CloseHandle(file);
    LocalFree(arguments);
    return 0;
}
