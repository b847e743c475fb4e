// valid_url per parse against node's built-in WHATWG `URL` doing the same work (trim, parse, http or https
// only, serialise) on the same inputs (url_inputs.txt: addresses as people type them, valid and not). Each
// side times itself after a warm-up, so node's start is not counted; rounds alternate which side goes first.
// Samples go out as lines "sample<TAB>figure<TAB>subject<TAB>unit<TAB>value" for bench/report.py.
//
//   url_bench --inputs bench/url_inputs.txt --node-script bench/url_bench.mjs [--node node] [--rounds 5]
//             [--iterations 20000]
// (without --node-script only our side is measured).
#include "settings/desktop_settings.h"
#include "support/process.h"
#include "support/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Nanoseconds per parse over `iterations` passes through the inputs, after a quarter as many to warm up.
double ours(const std::vector<std::string>& inputs, int iterations) {
    size_t accepted = 0;
    auto pass = [&](int count) {
        for (int round = 0; round < count; ++round) {
            for (const std::string& input : inputs)
                accepted += settings::valid_url(input) ? 1 : 0;
        }
    };
    pass(std::max(1, iterations / 4));
    auto started = std::chrono::steady_clock::now();
    pass(iterations);
    auto elapsed =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
    return accepted ? elapsed / (double(iterations) * double(inputs.size())) : -1;
}

double node(const std::string& program, const std::string& script, const std::string& inputs,
            int iterations) {
    auto outcome = support::run_process({.program = program,
                                         .arguments = {script, inputs, std::to_string(iterations)},
                                         .working_folder = std::nullopt,
                                         .input = std::nullopt});
    if (!outcome || !outcome->succeeded())
        return -1;
    return std::atof(std::string(support::trim(outcome->output)).c_str());
}

int usage() {
    std::fprintf(stderr, "usage: url_bench --inputs FILE [--node-script FILE] [--node PROGRAM] [--rounds N] "
                         "[--iterations N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    support::ignore_broken_pipes();
    std::string inputs_file, script, program = "node";
    int rounds = 5, iterations = 20000;
    for (int index = 1; index + 1 < argc; index += 2) {
        std::string option = argv[index], value = argv[index + 1];
        if (option == "--inputs")
            inputs_file = value;
        else if (option == "--node-script")
            script = value;
        else if (option == "--node")
            program = value;
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(value.c_str()));
        else if (option == "--iterations")
            iterations = std::max(1, std::atoi(value.c_str()));
        else
            return usage();
    }
    if (inputs_file.empty() || argc % 2 == 0)
        return usage();
    std::vector<std::string> inputs;
    std::ifstream in(inputs_file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            inputs.push_back(line);
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "url_bench: no inputs in %s\n", inputs_file.c_str());
        return 2;
    }

    for (int round = 0; round < rounds; ++round) {
        double our_time = 0, node_time = 0;
        if (round % 2 == 0) {
            our_time = ours(inputs, iterations);
            node_time = script.empty() ? 0 : node(program, script, inputs_file, iterations);
        } else {
            node_time = script.empty() ? 0 : node(program, script, inputs_file, iterations);
            our_time = ours(inputs, iterations);
        }
        if (our_time < 0 || node_time < 0) {
            std::fprintf(stderr, "url_bench: %s failed\n", our_time < 0 ? "valid_url" : "node");
            return 1;
        }
        std::printf("round %d  valid_url %7.1f ns per parse", round + 1, our_time);
        std::printf(script.empty() ? "\n" : "  node URL %7.1f ns per parse\n", node_time);
        std::printf("sample\turl\tours\tns\t%.1f\n", our_time);
        if (!script.empty())
            std::printf("sample\turl\tnode\tns\t%.1f\n", node_time);
        std::fflush(stdout);
    }
    return 0;
}
