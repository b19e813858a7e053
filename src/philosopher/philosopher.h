// One philosopher at the table: taking a seat and the endless cycle of thinking, hunger and
// eating. Every table operation goes through accessSema on the process's one record.
#pragma once

// Takes a seat and runs the cycle until the dinner ends; the process ends inside.
[[noreturn]] void dine();

// Joins the table, creates it, or ends the process when the table is closed.
void takeSeat();

int think();
int hunger();
int eat();
int stopEating();

// Marks the dinner as ending and leaves the table; the process ends inside.
[[noreturn]] void endDinner();
