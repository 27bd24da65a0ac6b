// The bound of the tests' waits for what happens at once on an idle machine: a connect to a
// listener and an answer on the loopback, a server that says it listens, a process that ends
// when told to. It is reached only when something is wrong; a slow machine never reaches it by
// being slow: it is ten times the longest stall seen under a load of 15 and more, where Wine
// held a program for more than a second.
#pragma once

#include <cstdint>

constexpr int32_t kWaitBoundMs = 10000;
