// The test build's hooks (QVXTEST.EXE only; QVX.EXE has none of this).
#pragma once
#include <cstdint>
namespace platform::dos::hooks {
void Start();
uint8_t In8(uint16_t port, uint8_t value);
bool ScriptedKey(uint16_t* key);
}  // namespace platform::dos::hooks
