// Loads the built-in public-suffix rules once for every URL test program that needs them.
#ifndef ORVEX_TESTS_URL_URLTESTSUPPORT_H
#define ORVEX_TESTS_URL_URLTESTSUPPORT_H

#include <gtest/gtest.h>

#include "url/TldCache.h"

namespace Orvex {

class SuffixRulesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { TldCache::Instance().LoadSuffixList(""); }
};

}  // namespace Orvex

#endif
