// The peripheral window as the program's mapping of /dev/mem writes it, and
// the faults the peripherals record.
#include "soc_parts.h"

#include <algorithm>
#include <cstdio>
#include <utility>

std::atomic_ref<uint32_t> soc_parts::Reg(Soc_Model &model, uint32_t offset) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(model.memory.periph + offset));
}

void soc_parts::Fault(Soc_Model &model, Soc_Fault_Kind kind, std::string detail) {
    Soc_Fault fault{kind, std::move(detail)};
    if (std::find(model.faults.begin(), model.faults.end(), fault) == model.faults.end()) {
        model.faults.push_back(std::move(fault));
    }
}

std::string soc_parts::Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Puts the model's answer in place of what it saw, unless the program wrote
// again meanwhile: the next step takes that write in.
void soc_parts::Answer(std::atomic_ref<uint32_t> reg, uint32_t seen, uint32_t answer) {
    if (seen != answer) {
        reg.compare_exchange_strong(seen, answer);
    }
}
