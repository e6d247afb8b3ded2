#pragma once

// The one way an interface module's context is set. Each module that QML makes types of
// without constructor arguments reads what they use from a small context of its own
// (`MusicContext::current()`, …): the composition root sets it once at start, each test sets
// the services it built, and nothing else sets it. A context lists only what its module's
// types read, so a feature adds its own context rather than a field in a shared one.
//
// A context is a struct of pointers with
//     static const XContext& current() { return slot(); }
//     friend class ContextScope<XContext>;
//     static XContext& slot();   // private; defined in the module's .cpp
// Read and set on the event loop's thread only.

#include <memory>
#include <utility>
#include <vector>

namespace parvolan {

// Makes `context` the current one while it lives and puts back the one before when it goes,
// so a test's services never outlive the test in what the next test reads.
template <typename Context>
class ContextScope {
public:
    explicit ContextScope(Context context) : m_previous(std::move(Context::slot())) {
        Context::slot() = std::move(context);
    }
    ~ContextScope() { Context::slot() = std::move(m_previous); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    Context m_previous;
};

// Several modules' contexts set together (the composition root's, a test's), put back in the
// reverse order when it goes.
class ContextScopes {
public:
    ContextScopes() = default;
    ~ContextScopes() {
        while (!m_scopes.empty())
            m_scopes.pop_back();
    }
    ContextScopes(const ContextScopes&) = delete;
    ContextScopes& operator=(const ContextScopes&) = delete;

    template <typename Context>
    void set(Context context) {
        m_scopes.push_back(std::make_shared<ContextScope<Context>>(std::move(context)));
    }

private:
    std::vector<std::shared_ptr<void>> m_scopes;
};

} // namespace parvolan
