// Description of a protocol: its name and the methods a connection may carry.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

namespace xpc {

class Interface {
public:
    Interface(std::string_view name, std::initializer_list<std::string_view> methods)
        : name_(name), methods_(methods) {}

    std::string_view Name() const { return name_; }
    const std::vector<std::string_view>& Methods() const { return methods_; }
    bool Has(std::string_view method) const {
        for (std::string_view m : methods_)
            if (m == method) return true;
        return false;
    }

private:
    std::string_view name_;
    std::vector<std::string_view> methods_;
};

}  // namespace xpc
