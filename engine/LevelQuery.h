// Base of the queries whose reply carries one answer per element of "results", inside the
// element's "queries"."<query name>" object, and whose readers look a value up at four levels:
// that answer object, "queries", the element and the reply's root. A cursor moves forward over
// the elements. A member of its task, used by the task's one thread.
#ifndef ORVEX_ENGINE_LEVELQUERY_H
#define ORVEX_ENGINE_LEVELQUERY_H

#include <cstdint>

#include "engine/Query.h"

namespace Orvex {

class LevelQuery : public Query {
  public:
    // receiveTrace is the trace line of Receive; the texts must outlive the query.
    LevelQuery(const char* path, const char* name, const char* receiveTrace);

    // Query::Receive, then the cursor on the first element of "results" (none without a parsed
    // reply or without elements).
    bool Receive() override;

  protected:
    // Moves to the next element of "results": Read when it holds an answer object, Skipped when
    // it holds none (the elements after it are still read), End after the last.
    NextItem NextAnswer();

    // The first level, from the answer object outwards, whose member key satisfies holds (any
    // member when holds is null); null when none does. Names match without regard to case.
    const cJSON* LevelWith(const char* key, bool (*holds)(const cJSON*) = nullptr) const;

    // Readers over the levels: the first level where key has the type asked for gives the value;
    // 0, 0.0, the empty text or null when none has. Integers are limited to their range.
    int32_t LevelInt(const char* key) const;
    int64_t LevelInt64(const char* key) const;
    double LevelDouble(const char* key) const;
    const char* LevelText(const char* key) const;
    const cJSON* LevelObject(const char* key) const;

  private:
    // Moves to the element after the current one.
    void Advance();

    const char* m_receiveTrace;
    const cJSON* m_item = nullptr;     // the current element of "results"
    const cJSON* m_queries = nullptr;  // its "queries", or null
    const cJSON* m_answer = nullptr;   // the answer inside that, or null
    bool m_reading = false;            // an answer has been handed out since Receive
};

}  // namespace Orvex

#endif
