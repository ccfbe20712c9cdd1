#include "orvex/Phishing.h"

namespace Orvex {

const char* const OrvexPhishing::Slow = "slow";
const char* const OrvexPhishing::Medium = "medium";
const char* const OrvexPhishing::Fast = "fast";

OrvexPhishing::OrvexPhishing() : score(0), requestid(0), attempts(0), status(StatusPending) {}
OrvexPhishing::~OrvexPhishing() = default;

}  // namespace Orvex
