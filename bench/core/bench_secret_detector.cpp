// Figures for the secret detector: time per typical copy (each paragraph of the ordinary-text
// corpus in turn; the CPU column is the time per copy), throughput at 1 KiB, 64 KiB and 1 MiB
// (linearity: bytes_per_second stays flat, on ordinary text and on text made of unfinished secret
// shapes), and the false-positive rate on the corpus, per line and
// per paragraph, followed by the list of ordinary texts the detector would keep out.
//
// The corpus is tests/data/secret_corpus (VESSLY_SECRET_CORPUS overrides the directory): code,
// prose, shell commands, URLs, JSON, configuration and log lines, none of them a secret.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vessly/core/secret_detector.hpp"

namespace {

namespace fs = std::filesystem;
using vessly::core::detect_secret;

struct Sample {
    std::string where;  // file:line
    std::string text;
};

struct Corpus {
    std::vector<Sample> lines;       // every non-blank line, as if copied alone
    std::vector<Sample> paragraphs;  // runs of lines between blank lines, as if copied together
    std::string all;                 // every file, one after the other
};

bool blank(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

const Corpus& corpus() {
    static const Corpus loaded = [] {
        const char* env = std::getenv("VESSLY_SECRET_CORPUS");
        const fs::path dir = env != nullptr ? fs::path(env) : fs::path(VESSLY_SECRET_CORPUS_DIR);
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().extension() == ".txt") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            std::fprintf(stderr, "bench_secret_detector: no corpus files in %s\n", dir.c_str());
            std::exit(1);
        }
        Corpus corpus;
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            corpus.all += content.str();
            std::istringstream lines(content.str());
            std::string line;
            std::string paragraph;
            std::string paragraph_where;
            int number = 0;
            auto end_paragraph = [&] {
                if (!paragraph.empty()) corpus.paragraphs.push_back({paragraph_where, paragraph});
                paragraph.clear();
            };
            while (std::getline(lines, line)) {
                ++number;
                const std::string where = file.filename().string() + ":" + std::to_string(number);
                if (blank(line)) {
                    end_paragraph();
                    continue;
                }
                corpus.lines.push_back({where, line});
                if (paragraph.empty()) paragraph_where = where;
                paragraph += line;
                paragraph += '\n';
            }
            end_paragraph();
        }
        return corpus;
    }();
    return loaded;
}

// `size` bytes of ordinary text: the corpus repeated and cut.
std::string ordinary_text(std::size_t size) {
    std::string text;
    while (text.size() < size) text += corpus().all;
    text.resize(size);
    return text;
}

// `size` bytes of the starts of every rule, none finished: the most work per byte for the scanners.
std::string unfinished_shapes(std::size_t size) {
    const std::string unit =
        "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4\nMIIE\n-----END\n AKIAIOSFODNN7EXAMP ghp_abc "
        "xoxb-12-34 eyJhbGciOiJub25lIn0.eyJ. hooks.slack.com/services/T0123456/B0 4111 1111 1111 1112 "
        "123456789:AAp6bR MTIzNDU2Nzg5MDEyMzQ1Njc4.GhIjKl.abc ";
    std::string text;
    while (text.size() < size) text += unit;
    text.resize(size);
    return text;
}

void BM_TypicalCopy(benchmark::State& state) {
    const auto& paragraphs = corpus().paragraphs;
    std::size_t next = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string& text = paragraphs[next].text;
        benchmark::DoNotOptimize(detect_secret(text));
        bytes += text.size();
        next = (next + 1) % paragraphs.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["mean_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TypicalCopy);

void run_sized(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(detect_secret(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_OrdinaryText(benchmark::State& state) {
    run_sized(state, ordinary_text(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_OrdinaryText)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_UnfinishedShapes(benchmark::State& state) {
    run_sized(state, unfinished_shapes(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_UnfinishedShapes)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

struct Misses {
    std::size_t count = 0;
    std::vector<std::string> listed;
};

Misses false_positives(const std::vector<Sample>& samples) {
    Misses misses;
    for (const Sample& sample : samples) {
        if (auto kind = detect_secret(sample.text)) {
            ++misses.count;
            std::string excerpt = sample.text.substr(0, 100);
            std::replace(excerpt.begin(), excerpt.end(), '\n', ' ');
            misses.listed.push_back(sample.where + " [" + std::string(to_string(*kind)) + "] " + excerpt);
        }
    }
    return misses;
}

void BM_CorpusFalsePositives(benchmark::State& state) {
    Misses lines;
    Misses paragraphs;
    for (auto _ : state) {
        lines = false_positives(corpus().lines);
        paragraphs = false_positives(corpus().paragraphs);
    }
    const auto percent = [](std::size_t part, std::size_t whole) {
        return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    };
    state.counters["lines"] = static_cast<double>(corpus().lines.size());
    state.counters["fp_lines"] = static_cast<double>(lines.count);
    state.counters["fp_line_pct"] = percent(lines.count, corpus().lines.size());
    state.counters["paragraphs"] = static_cast<double>(corpus().paragraphs.size());
    state.counters["fp_paragraphs"] = static_cast<double>(paragraphs.count);
    state.counters["fp_paragraph_pct"] = percent(paragraphs.count, corpus().paragraphs.size());
}
BENCHMARK(BM_CorpusFalsePositives)->Iterations(1)->Unit(benchmark::kMillisecond);

void print_misses() {
    const auto lines = false_positives(corpus().lines);
    const auto paragraphs = false_positives(corpus().paragraphs);
    std::printf("\nOrdinary text kept out (corpus: %zu lines, %zu paragraphs, %zu bytes)\n",
                corpus().lines.size(), corpus().paragraphs.size(), corpus().all.size());
    std::printf("lines: %zu\n", lines.count);
    for (const auto& miss : lines.listed) std::printf("  %s\n", miss.c_str());
    std::printf("paragraphs: %zu\n", paragraphs.count);
    for (const auto& miss : paragraphs.listed) std::printf("  %s\n", miss.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_misses();
    return 0;
}
