// The source-preserving writer on the generated 32 MiB, 50,000-node document: the write-back of a
// one-number change and of one moved node (as a batch writes it back, and as the plain reconcile
// that reads every text back does), next to one relaxed read of the same text as the
// anchor, with the syntax tree's parse and print on their own for the breakdown; and the batch's
// write-back again from the syntax tree and node locations a document keeps for its text (parsed
// once, as the first write-back from a document does), last in a process that keeps its freed
// large blocks, as the service does. Prints the ratio of each write-back to the relaxed read.
#include "document/syntax.h"
#include "fixtures/generate.h"
#include "foundation/crypto.h"
#include "foundation/json_reader.h"
#include "foundation/jsonc_tree.h"
#include "foundation/memory.h"
#include "reporter.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using json::Value;

struct Fixture {
    std::string text;
    Value old_value;
    Value one_number; // the first slide's first child moved by one unit
    Value moved_node; // the first slide's first child moved to the end of the last slide
};

[[noreturn]] void stop(char const* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

Fixture const& fixture()
{
    static Fixture const fixture = [] {
        Fixture f;
        f.text = fixtures::generate_document({});
        auto value = json::read_relaxed(f.text);
        if (value.is_error())
            stop("the generated document does not read");
        f.old_value = value.release_value();
        Value const slides = f.old_value["children"];
        Value const first = slides[size_t(0)];
        Value const child = first["children"][size_t(0)];
        if (!child.is_object() || !child["x"].is_number())
            stop("the generated document has no child with \"x\" in its first slide");
        Value const nudged = child.with("x", Value(*child["x"].get_number() + 1.0));
        f.one_number = f.old_value.with(
            "children", slides.with_item(0, first.with("children", first["children"].with_item(0, nudged))));
        size_t const last = slides.size() - 1;
        Value const without = slides.with_item(0, first.with("children", first["children"].erased(0)));
        Value const target = without[last];
        f.moved_node = f.old_value.with(
            "children", without.with_item(last, target.with("children", target["children"].appended(child))));
        return f;
    }();
    return fixture;
}

// The syntax tree of the fixture's text, the locations of its value and its SHA-256, as a
// document keeps them.
struct Kept {
    json::SyntaxTree tree;
    syntax::ParentMap parents;
    std::string sha256;
};

Kept const& kept()
{
    static Kept const kept = [] {
        auto tree = json::SyntaxTree::parse(fixture().text);
        if (tree.is_error())
            stop("the generated document does not parse into a syntax tree");
        Kept k { tree.release_value(), {}, crypto::sha256_hex(fixture().text) };
        syntax::locations(fixture().old_value, "document", k.parents);
        return k;
    }();
    return kept;
}

// A batch's write-back, which knows that the text reads as the old value, or the plain
// reconcile, which reads every text it writes back.
enum class Check { Construction, ReadBack };

void write_back(benchmark::State& state, Value const& new_value, Check check)
{
    auto const& f = fixture();
    for (auto _ : state) {
        if (check == Check::Construction) {
            auto written = syntax::write_back(f.text, f.old_value, new_value, {}, {});
            if (written.is_error())
                state.SkipWithError(written.error().full_text().c_str());
            benchmark::DoNotOptimize(written);
        } else {
            auto text = syntax::reconcile_with_fragments(f.text, f.old_value, new_value, {}, {});
            if (text.is_error())
                state.SkipWithError(text.error().full_text().c_str());
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void write_back_kept(benchmark::State& state, Value const& new_value)
{
    auto const& f = fixture();
    auto const& k = kept();
    for (auto _ : state) {
        auto written = syntax::write_back(f.text, f.old_value, new_value, {}, {}, { &k.tree, &k.parents, k.sha256 });
        if (written.is_error())
            state.SkipWithError(written.error().full_text().c_str());
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void write_back_kept_one_number(benchmark::State& state)
{
    write_back_kept(state, fixture().one_number);
}
void write_back_kept_moved_node(benchmark::State& state)
{
    write_back_kept(state, fixture().moved_node);
}

void write_back_one_number(benchmark::State& state)
{
    write_back(state, fixture().one_number, Check::Construction);
}
void write_back_moved_node(benchmark::State& state)
{
    write_back(state, fixture().moved_node, Check::Construction);
}
void reconcile_one_number(benchmark::State& state)
{
    write_back(state, fixture().one_number, Check::ReadBack);
}
void reconcile_moved_node(benchmark::State& state)
{
    write_back(state, fixture().moved_node, Check::ReadBack);
}

void read_relaxed(benchmark::State& state)
{
    auto const& f = fixture();
    for (auto _ : state) {
        auto value = json::read_relaxed(f.text);
        if (value.is_error())
            state.SkipWithError(value.error().full_text().c_str());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void tree_parse(benchmark::State& state)
{
    auto const& f = fixture();
    for (auto _ : state) {
        auto tree = json::SyntaxTree::parse(f.text);
        if (tree.is_error())
            state.SkipWithError(tree.error().full_text().c_str());
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void tree_parse_and_print(benchmark::State& state)
{
    auto const& f = fixture();
    for (auto _ : state) {
        auto tree = json::SyntaxTree::parse(f.text);
        if (tree.is_error())
            state.SkipWithError(tree.error().full_text().c_str());
        else
            benchmark::DoNotOptimize(tree->print());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

// A chain of one-number edits, each written back from the text and value the one before wrote:
// starting from the syntax tree the write-back before carried to its text, or (the anchor) from
// a fresh parse of that text, as the first write-back from a document does.
enum class Start { Carried, FreshParse };

struct Chain {
    std::shared_ptr<std::string const> text;
    Value value;
    std::shared_ptr<json::SyntaxTree const> tree;
    std::shared_ptr<std::string const> tree_text;
    std::shared_ptr<syntax::ParentMap const> parents;
    double x { 0 };
    size_t carried { 0 }; // edits that started from a carried tree

    Chain()
        : text(std::make_shared<std::string const>(fixture().text))
        , value(fixture().old_value)
    {
    }

    bool step(Start start)
    {
        Value const slides = value["children"];
        Value const first = slides[size_t(0)];
        Value const child = first["children"][size_t(0)];
        Value const nudged = child.with("x", Value(x += 1.0));
        Value const new_value = value.with(
            "children", slides.with_item(0, first.with("children", first["children"].with_item(0, nudged))));
        if (start == Start::FreshParse || !tree) {
            auto parsed = json::SyntaxTree::parse(*text);
            if (parsed.is_error())
                return false;
            tree = std::make_shared<json::SyntaxTree const>(parsed.release_value());
            tree_text = text;
        } else {
            ++carried;
        }
        std::shared_ptr<syntax::ParentMap> located;
        if (!parents) {
            located = std::make_shared<syntax::ParentMap>();
            syntax::locations(value, "document", *located);
            parents = located;
        }
        auto written = syntax::write_back(
            *text, value, new_value, {}, {}, { tree.get(), parents.get(), {}, tree, tree_text });
        if (written.is_error())
            return false;
        text = std::make_shared<std::string const>(std::move(written->text));
        value = new_value;
        tree = start == Start::Carried ? written->tree : nullptr;
        parents = written->locations.parents;
        return true;
    }
};

void write_back_chain(benchmark::State& state, Start start)
{
    Chain chain;
    for (auto _ : state) {
        if (!chain.step(start)) {
            state.SkipWithError("a write-back of the chain failed");
            break;
        }
    }
    state.counters["carried"] = static_cast<double>(chain.carried) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().text.size()));
}

void write_back_carried_chain(benchmark::State& state)
{
    write_back_chain(state, Start::Carried);
}
void write_back_fresh_chain(benchmark::State& state)
{
    write_back_chain(state, Start::FreshParse);
}

BENCHMARK(write_back_carried_chain)->Unit(benchmark::kMillisecond);
BENCHMARK(write_back_fresh_chain)->Unit(benchmark::kMillisecond);
BENCHMARK(write_back_one_number)->Unit(benchmark::kMillisecond);
BENCHMARK(write_back_moved_node)->Unit(benchmark::kMillisecond);
BENCHMARK(write_back_kept_one_number)->Unit(benchmark::kMillisecond);
BENCHMARK(write_back_kept_moved_node)->Unit(benchmark::kMillisecond);
BENCHMARK(reconcile_one_number)->Unit(benchmark::kMillisecond);
BENCHMARK(reconcile_moved_node)->Unit(benchmark::kMillisecond);
BENCHMARK(read_relaxed)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_parse_and_print)->Unit(benchmark::kMillisecond);

// write_back_kept_one_number once the process keeps its freed large blocks, as the service does
// (memory::keep_large_blocks). Registered last: the setting holds for the rest of the process.
void write_back_kept_one_number_in_kept_memory(benchmark::State& state)
{
    memory::keep_large_blocks();
    write_back_kept(state, fixture().one_number);
}
BENCHMARK(write_back_kept_one_number_in_kept_memory)->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
    std::printf("document: %zu bytes\n", fixture().text.size());
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    for (char const* name : { "write_back_one_number", "write_back_moved_node", "write_back_kept_one_number",
             "write_back_kept_moved_node", "reconcile_one_number", "reconcile_moved_node", "tree_parse_and_print" })
        bench::print_ratio(reporter, name, "read_relaxed");
    bench::print_ratio(reporter, "write_back_kept_one_number", "write_back_kept_one_number_in_kept_memory");
    bench::print_ratio(reporter, "write_back_carried_chain", "write_back_fresh_chain");
    return 0;
}
