// Where a test finds the real-world corpora copied into tests/corpus: the test environment's
// PW_CORPUS_DIR names that folder (every test program runs with it, see pw_test_suite).
// Header-only, so suites that do not link the test support library use it too.
#pragma once

#include <cstdlib>
#include <string>

namespace pwtest {

// `relative` under the corpus folder. Without PW_CORPUS_DIR the path names the missing
// variable, so the test fails on a file that says why instead of reading from elsewhere.
inline std::string CorpusPath(const std::string& relative)
{
    const char* root = std::getenv("PW_CORPUS_DIR");
    const std::string base = root && *root ? std::string(root) : std::string("PW_CORPUS_DIR-is-not-set");
    return base + "/" + relative;
}

} // namespace pwtest
