#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/serial_api.h"
#include "platform/testing/fake_serial_api.h"
#include "platform/testing/recorders.h"
#include "platform/window_messages.h"

namespace r7k {

// The fake serial seam and a box recorder, installed for one test.
class FakePortTest : public ::testing::Test {
 protected:
  platform::FakeSerialApi fake;
  platform::BoxRecorder boxes;

  // "text | caption" of every box shown, for compact comparisons.
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> out;
    for (const auto& b : boxes.boxes()) out.push_back(b.text + " | " + b.caption);
    return out;
  }

 private:
  platform::ScopedSerialApi useFake_{fake};
  platform::ScopedMessageBoxHandler useBoxes_{boxes.handler()};
};

}  // namespace r7k
