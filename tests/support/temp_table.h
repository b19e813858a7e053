// A fresh temporary folder for one test case: dat/ for the table file and work/ beside it as
// the working directory, so that the programs' ../dat/Sema.txt lands in dat/.
#pragma once

#include <string>

struct TempTable {
  std::string root;       // the temporary folder, removed with everything in it
  std::string workDir;    // root/work: the working directory of the programs
  std::string datDir;     // root/dat: holds Sema.txt
  std::string tablePath;  // root/dat/Sema.txt
};

TempTable makeTempTable();
void removeTempTable(const TempTable& table);

// A temporary table folder that goes with the scope, also when an assertion ends a test early.
struct TableFolder {
  TempTable table = makeTempTable();

  TableFolder() = default;
  TableFolder(const TableFolder&) = delete;
  TableFolder& operator=(const TableFolder&) = delete;
  ~TableFolder() { removeTempTable(table); }
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
