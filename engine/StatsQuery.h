// The "getscparams" query: reports the statistics string and reads the ZadurOzezo parameters of
// the reply. A member of its StatsTask and used by its one thread.
#ifndef ORVEX_ENGINE_STATSQUERY_H
#define ORVEX_ENGINE_STATSQUERY_H

#include "engine/Query.h"
#include "engine/Stats.h"

namespace Orvex {

class StatsQuery : public Query {
  public:
    StatsQuery();

    // Builds the request text from the request's values. Always true.
    bool Prepare(const StatsRequest& request);
    // Query::Receive, then takes the reply's "results".
    bool Receive() override;
    // Reads the parameters of the first result into request; false when the reply lacks them.
    bool GetResult(StatsRequest& request);

    // The statistics text of one report, as sent in "urls".
    static std::string FormatStatistics(const StatsData& data);
    // Reads up to count comma-separated integers; places not reached stay 0.
    static void ParseTtlBias(const char* text, int32_t* biases, int count);

  private:
    cJSON* m_results;
    int m_index;
    int m_count;
};

}  // namespace Orvex

#endif
