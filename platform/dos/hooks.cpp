#include "platform/dos/hooks.h"
namespace platform::dos::hooks {
void Start() {}
uint8_t In8(uint16_t, uint8_t value) { return value; }
bool ScriptedKey(uint16_t*) { return false; }
}
