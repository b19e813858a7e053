// A test on a real table file: a fresh temporary folder with dat/ and work/, the working
// directory moved into work/ so that the program's ../dat/Sema.txt is this test's file, and a
// record of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "table/sema.h"
#include "temp_table.h"

class TableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table = makeTempTable();
    ASSERT_FALSE(table.root.empty());
    ASSERT_NE(getcwd(savedDir, sizeof savedDir), nullptr);
    ASSERT_EQ(chdir(table.workDir.c_str()), 0);
  }

  void TearDown() override {
    closeTable();
    if (chdir(savedDir) != 0) perror("chdir");
    removeTempTable(table);
  }

  // Writes the table file and opens the record's stream on it, as a seated philosopher has it;
  // a stream a case before opened is closed first.
  void openTable(const std::string& bytes) {
    closeTable();
    writeFile(table.tablePath, bytes);
    sema.semaFile = fopen(kTablePath, "r+b");
    ASSERT_NE(sema.semaFile, nullptr);
  }

  void closeTable() {
    if (sema.semaFile != nullptr) fclose(sema.semaFile);
    sema.semaFile = nullptr;
  }

  // The file as it is on disk, after what the stream still holds has been flushed.
  std::string onDisk() {
    if (sema.semaFile != nullptr) fflush(sema.semaFile);
    return readFile(table.tablePath);
  }

  TempTable table;
  SemaRecord sema{};
  char savedDir[4096] = {};
};
