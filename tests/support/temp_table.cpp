/*
 * Creates and removes the folder tree of a test case and reads, writes and looks up files by path.
 */
#include "temp_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

TempTable makeTempTable() {
  char pattern[] = "/tmp/symposium-test-XXXXXX";
  // mkdtemp fills in the X's in place, hence the writable array; on failure root is empty.
  const char* made = mkdtemp(pattern);
  TempTable table;
  table.root = made != nullptr ? made : "";
  table.workDir = table.root + "/work";
  table.datDir = table.root + "/dat";
  table.tablePath = table.datDir + "/Sema.txt";
  mkdir(table.workDir.c_str(), 0755);
  mkdir(table.datDir.c_str(), 0755);
  return table;
}

void removeTempTable(const TempTable& table) {
  // An empty root fails this prefix test too, so nothing is removed.
  if (table.root.rfind("/tmp/symposium-test-", 0) != 0) return;  // never anything else
  std::string command = "rm -rf '" + table.root + "'";
  if (system(command.c_str()) != 0) perror("rm");
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that cannot be opened gives an empty string, just like an empty one; fileExists tells
  // them apart.
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool fileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}
