// Laying a page's text out for selection, as every Shift+drag does once: a dense page in three
// columns, and words strewn one by one over a chart; then a drag's selection and its copy.
#include "display/TextCopy.h"
#include "display/TextLayout.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace kelvaro;

namespace {

void AddWord(TextPage& page, float x, float baseline, int letters, bool lineEnd)
{
    for (int k = 0; k <= letters; ++k) {
        TextChar c;
        c.x0 = x + 5.0f * float(k), c.x1 = c.x0 + 5;
        c.y0 = baseline - 8, c.y1 = baseline + 2;
        c.baseline = c.y1, c.size = 10;
        c.c = k < letters ? U'a' + char32_t(k % 26) : (lineEnd ? U'\n' : U' ');
        page.chars.push_back(c);
    }
}

// Three columns of 80 lines of 8 words, the text running across them a row at a time.
TextPage Columns()
{
    TextPage page;
    for (int line = 0; line < 80; ++line)
        for (int column = 0; column < 3; ++column)
            for (int word = 0; word < 8; ++word)
                AddWord(page, 40.0f + 190.0f * float(column) + 22.0f * float(word), 40.0f + 12.0f * float(line), 3,
                        word == 7);
    return page;
}

// 3000 words, each alone.
TextPage Strewn()
{
    TextPage page;
    std::mt19937 rng(7);
    for (int w = 0; w < 3000; ++w)
        AddWord(page, float(rng() % 560), float(rng() % 760) + 20, 4, true);
    return page;
}

void BM_LayOutColumns(benchmark::State& state)
{
    const TextPage page = Columns();
    for (auto _ : state)
        benchmark::DoNotOptimize(LayOut(page));
    state.counters["chars"] = double(page.chars.size());
}

void BM_LayOutStrewn(benchmark::State& state)
{
    const TextPage page = Strewn();
    for (auto _ : state)
        benchmark::DoNotOptimize(LayOut(page));
}

// One move of a drag down the middle column, and the copy of what it selects.
void BM_SelectAndCopy(benchmark::State& state)
{
    const TextPage page = Columns();
    const TextLayout layout = LayOut(page);
    for (auto _ : state) {
        const TextSelection s = SelectBetween(layout, page, 1, QPointF(232, 37), QPointF(400, 700));
        benchmark::DoNotOptimize(CopiedInOrder(page, s.spans));
    }
}

} // namespace

BENCHMARK(BM_LayOutColumns)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayOutStrewn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAndCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
