// The first-run chooser's delegate: told when the user has picked the local view or logged in to
// the cloud.
#pragma once

class DefaultViewDelegate {
public:
    virtual ~DefaultViewDelegate() = default;
    virtual void defaultDidFinish() {}
};
