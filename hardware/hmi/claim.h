#pragma once

#include <memory>

namespace KV::HardwareInterface::HMI {

// Lets whoever queued requests take back those that have not gone out yet:
// once the claim is withdrawn, the command processor drops every request
// queued under it unsent, and never calls their callbacks. A door's opening
// queues its lock commands under a claim, so that a pulse still waiting in
// the queue when the opening ends cannot open the door for nobody.
//
// Copies share one flag. A default-constructed claim is no claim: requests
// queued under it cannot be withdrawn.
class Claim
{
public:
    Claim() = default;
    static Claim make() { return Claim(std::make_shared<bool>(false)); }

    void withdraw() const
    {
        if (m_withdrawn)
            *m_withdrawn = true;
    }
    bool withdrawn() const { return m_withdrawn && *m_withdrawn; }

private:
    explicit Claim(std::shared_ptr<bool> flag) : m_withdrawn(std::move(flag)) {}

    std::shared_ptr<bool> m_withdrawn;
};

} // namespace KV::HardwareInterface::HMI
