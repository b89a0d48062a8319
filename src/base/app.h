#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "host.h"

namespace kestrino {

// The application handle every command reaches through its call: the shell's services, the
// process arguments and the registered application state.
class App {
 public:
  App(Host& host, std::vector<std::string> arguments) : host_(host), arguments_(std::move(arguments)) {}

  Host& host() const { return host_; }
  // The process's arguments in command-line order, the program's own path first.
  const std::vector<std::string>& arguments() const { return arguments_; }

  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  T* state() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  Host& host_;
  std::vector<std::string> arguments_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace kestrino
