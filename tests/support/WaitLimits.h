// How long a test waits for what is bound to come: a frame, a window, an OpenGL context, a child
// process's end, a worker's result, a server, a timer on the message thread. Every such wait
// polls its condition and returns as soon as it holds, so a passing run never spends the limit;
// the limit only ends a wait that would otherwise hang, and it lies far beyond any delay that a
// machine busy on every core adds.
#pragma once

namespace qiv::test
{
/** The limit of every wait for an event that is bound to come. */
inline constexpr int waitLimitMs = 60000;
/** The limit of a child process's whole run through a long piece of work (the full built-in
    self tests, every hostile file in one run). */
inline constexpr int longRunLimitMs = 2 * waitLimitMs;
} // namespace qiv::test
