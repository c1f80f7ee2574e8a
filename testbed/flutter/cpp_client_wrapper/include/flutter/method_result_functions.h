/*
 * Adapts MethodResult to plain callbacks. The base's public Success, Error and NotImplemented
 * calls reach the three overridden hooks, and each hook passes its arguments unchanged to the
 * function given for that kind of answer. The functions are moved in at construction and never
 * replaced, so one object always answers through the same handlers.
 */
#ifndef FLUTTER_METHOD_RESULT_FUNCTIONS_H_
#define FLUTTER_METHOD_RESULT_FUNCTIONS_H_

#include <functional>
#include <string>
#include <utility>

#include "method_result.h"

namespace flutter {

// result is null when the answer was Success() without a value; otherwise it points at the
// caller's argument and is only known to be valid during the call.
template <typename T>
using ResultHandlerSuccess = std::function<void(const T* result)>;
// error_details is null for the two-argument Error, whose message defaults to an empty string.
template <typename T>
using ResultHandlerError = std::function<void(
    const std::string& error_code, const std::string& error_message, const T* error_details)>;
template <typename T>
using ResultHandlerNotImplemented = std::function<void()>;

// A MethodResult that forwards each kind of answer to a function; empty functions ignore it.
template <typename T>
class MethodResultFunctions : public MethodResult<T> {
 public:
  MethodResultFunctions(ResultHandlerSuccess<T> on_success, ResultHandlerError<T> on_error,
                        ResultHandlerNotImplemented<T> on_not_implemented)
      : on_success_(std::move(on_success)),
        on_error_(std::move(on_error)),
        on_not_implemented_(std::move(on_not_implemented)) {}
  ~MethodResultFunctions() override = default;

 protected:
  void SuccessInternal(const T* result) override {
    if (on_success_) on_success_(result);
  }
  void ErrorInternal(const std::string& error_code, const std::string& error_message,
                     const T* error_details) override {
    if (on_error_) on_error_(error_code, error_message, error_details);
  }
  void NotImplementedInternal() override {
    if (on_not_implemented_) on_not_implemented_();
  }

 private:
  ResultHandlerSuccess<T> on_success_;
  ResultHandlerError<T> on_error_;
  ResultHandlerNotImplemented<T> on_not_implemented_;
};

}  // namespace flutter

#endif  // FLUTTER_METHOD_RESULT_FUNCTIONS_H_
