// Prints what the front end makes of each script named on standard input,
// one path a line: its diagnostics and, when it parses, its syntax tree and
// every node's kind and positions, with and without comments kept. Two
// builds whose outputs are equal byte for byte parse alike.
#include "ast.h"
#include "astdump.h"
#include "compiler.h"
#include "parse_helpers.h"
#include "test_host.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using namespace SQCompilation;

int main()
{
  std::string path;
  while (std::getline(std::cin, path))
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string code = text.str();
    for (bool comments : {true, false})
    {
      TestHost host;
      host.features = 0x14;
      SqAstHolder *h = parseToAst(&host, code.data(), code.size(), "script.nut", comments, !comments);
      std::cout << "== " << path << (comments ? " with comments\n" : "\n");
      for (int id : host.records)
        std::cout << "diagnostic " << id << "\n";
      for (const RecordedMessage &m : host.messages)
        std::cout << "message " << m.severity << " " << m.message << " " << m.line << ":" << m.column << "\n"
                  << m.excerpt << "\n";
      std::cout << "last error " << host.lastError << "\n";
      if (h)
      {
        std::cout << dumpAst(h->root) << "\n" << nodePositions(h->root) << "\n";
      }
      releaseAst(&host, h);
    }
  }
  return 0;
}
