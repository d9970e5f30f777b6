#pragma once
// Fixtures of the app tests (shared with the feature folders' tests).

#include "support/agent_fixtures.h"

namespace noru::app::test {

using noru::test::LoopbackPair;
using noru::test::ScopedHome;

}  // namespace noru::app::test
