#include "base/error.h"

#include <cctype>
#include <cstring>

namespace drovo {

Error Error::New(std::string message) {
  auto data = std::make_shared<Data>();
  data->message = std::move(message);
  return Error(std::move(data));
}

Error Error::Wrap(std::string message, Error cause) {
  auto data = std::make_shared<Data>();
  data->message = std::move(message);
  data->cause = std::move(cause.data_);
  return Error(std::move(data));
}

namespace {
std::string SystemText(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}
}  // namespace

Error Error::FromErrno(int errnum) {
  auto data = std::make_shared<Data>();
  data->message = SystemText(errnum);
  data->errnum = errnum;
  return Error(std::move(data));
}

Error Error::PathError(std::string_view op, std::string_view path, int errnum) {
  Error cause = FromErrno(errnum);
  std::string message;
  message.reserve(op.size() + path.size() + cause.message().size() + 3);
  message.append(op).append(" ").append(path).append(": ").append(cause.message());
  return Wrap(std::move(message), std::move(cause));
}

const std::string& Error::message() const {
  static const std::string kEmpty;
  return data_ ? data_->message : kEmpty;
}

Error Error::Unwrap() const { return data_ ? Error(data_->cause) : Error(); }

int Error::errnum() const {
  for (const Data* d = data_.get(); d != nullptr; d = d->cause.get()) {
    if (d->errnum != 0) return d->errnum;
  }
  return 0;
}

bool Error::Is(const Error& target) const {
  if (!target.data_) return !data_;
  for (const Data* d = data_.get(); d != nullptr; d = d->cause.get()) {
    if (d == target.data_.get()) return true;
  }
  return false;
}

void MultiError::Append(Error err) {
  if (!err) return;
  if (!err.data_->parts.empty()) {
    for (const Error& part : err.data_->parts) errors_.push_back(part);
    return;
  }
  errors_.push_back(std::move(err));
}

std::string MultiError::Text() const {
  if (errors_.empty()) return {};
  std::string text;
  if (errors_.size() == 1) {
    text = "1 error occurred:\n\t* ";
    text += errors_[0].message();
    text += "\n\n";
    return text;
  }
  text = std::to_string(errors_.size()) + " errors occurred:\n\t";
  for (size_t i = 0; i < errors_.size(); ++i) {
    if (i > 0) text += "\n\t";
    text += "* ";
    text += errors_[i].message();
  }
  text += "\n\n";
  return text;
}

Error MultiError::ToError() const {
  if (errors_.empty()) return {};
  auto data = std::make_shared<Error::Data>();
  data->message = Text();
  data->parts = errors_;
  return Error(std::move(data));
}

std::vector<Error> MultiError::PartsOf(const Error& err) {
  if (!err) return {};
  return err.data_->parts;
}

}  // namespace drovo
