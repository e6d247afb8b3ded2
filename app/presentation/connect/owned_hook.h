#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace parvolan {

// A hook another service calls, installed into that service's function field by one owner.
// Clearing takes the function out only while the field still holds this owner's: a newer
// owner (a later window, a second answerer) that replaced it keeps its own.
template <typename F> class OwnedHook;

template <typename R, typename... Args> class OwnedHook<std::function<R(Args...)>> {
    using Function = std::function<R(Args...)>;

    // What the field holds: the owner's function, marked with the owner's token.
    struct Marked {
        std::shared_ptr<const int> owner;
        Function call;
        R operator()(Args... args) const { return call(std::forward<Args>(args)...); }
    };

public:
    OwnedHook() = default;
    OwnedHook(const OwnedHook&) = delete;
    OwnedHook& operator=(const OwnedHook&) = delete;
    ~OwnedHook() { clear(); }

    // `slot` must outlive this hook or be released with `forget` first.
    void install(Function& slot, Function call) {
        clear();
        m_slot = &slot;
        slot = Marked{m_token, std::move(call)};
    }
    bool holds() const {
        if (!m_slot)
            return false;
        const Marked* marked = m_slot->template target<Marked>();
        return marked && marked->owner == m_token;
    }
    void clear() {
        if (holds())
            *m_slot = nullptr;
        m_slot = nullptr;
    }
    // The field's owner went away first: leave it alone from now on.
    void forget() { m_slot = nullptr; }

private:
    std::shared_ptr<const int> m_token = std::make_shared<const int>(0);
    Function* m_slot = nullptr;
};

} // namespace parvolan
