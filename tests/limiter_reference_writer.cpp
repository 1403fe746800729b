// Writes tests/limiter_reference.inc: the summaries of the case table's renders, sample by sample,
// by the engine this is linked with. The stored file comes from the engine of commit c7bba52, the
// output later speed work must keep; built by hand against that tree and its build:
//   g++ -std=c++20 -O2 -I<that tree> tests/limiter_reference_writer.cpp \
//       <that build>/engine/libbrevaneqz_dsp.a <that build>/libpffft.a -o writer
//   ./writer > tests/limiter_reference.inc

#include "limiter_cases.h"

#include <cstdio>

int main() {
    using namespace BrevaneQZ;
    using namespace BrevaneQZ::test;
    std::printf("// Written by limiter_reference_writer.cpp with the engine of commit c7bba52.\n");
    for (const Case& c : cases()) {
        const Stereo in = caseInput(c);
        LimiterEngine engine = prepared(c.rate, c.settings);
        const Rendered r = run(engine, in, caseChanges(c, in.size()));
        std::printf("{\"%s\",\n {", c.name.c_str());
        const auto values = referenceSummary(r);
        for (size_t i = 0; i < values.size(); ++i) std::printf(i % 4 == 0 ? "\n  %a," : " %a,", values[i]);
        std::printf("}},\n");
    }
}
