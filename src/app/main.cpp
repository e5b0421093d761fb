#include <span>
#include <string>
#include <vector>

#include "app/start_up.h"

#if defined(_WIN32)
#include <windows.h>

// Windows hands the command line over in UTF-16; the tool takes file names in
// UTF-8 everywhere, and writes them so to a console set to UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> utf8;
  for (int i = 0; i < argc; ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(length > 0 ? static_cast<size_t>(length) : 1, '\0');
    if (length > 0) {
      WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), length, nullptr, nullptr);
    }
    arg.resize(arg.size() - 1);  // without the terminator
    utf8.push_back(std::move(arg));
  }
  std::vector<const char*> args;
  for (const std::string& arg : utf8) args.push_back(arg.c_str());
  SetConsoleOutputCP(CP_UTF8);
  return tandrel::RunTandrel(std::span<const char* const>(args), tandrel::Console{});
}
#else
int main(int argc, char** argv) {
  return tandrel::RunTandrel(std::span<const char* const>(argv, static_cast<size_t>(argc)),
                             tandrel::Console{});
}
#endif
