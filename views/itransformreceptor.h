#pragma once
// Told the id of a data item whose transformed image is ready to be shown (the single-item page,
// on behalf of its transform panel).

#include <string>

class ITransformReceptor
{
public:
    virtual void updateData(std::string const& dataId) = 0;

protected:
    ~ITransformReceptor() = default;
};
