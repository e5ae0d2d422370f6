/* A stand-in for the browser that window mode starts, for the package
   checks under Wine (built there with the MinGW-w64 compiler the build uses).
   Put where the program looks for a browser, it writes its arguments, one
   per line, to <its own path>.args (whole, by a rename), then stays up as a
   browser window would until it is ended. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH], record[MAX_PATH + 8], part[MAX_PATH + 16];
  DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  swprintf(record, MAX_PATH + 8, L"%ls.args", self);
  swprintf(part, MAX_PATH + 16, L"%ls.args.part", self);
  FILE* f = _wfopen(part, L"wb");
  if (f == NULL) return 1;
  for (int i = 1; i < argc; i++) {
    char line[8192];
    if (WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, line, sizeof line, NULL, NULL) > 0) fprintf(f, "%s\n", line);
  }
  fclose(f);
  if (!MoveFileExW(part, record, MOVEFILE_REPLACE_EXISTING)) return 1;
  Sleep(INFINITE);
  return 0;
}
