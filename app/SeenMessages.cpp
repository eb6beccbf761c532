// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SeenMessages.h"

#include <algorithm>

// Compares a check with the one remembered in the row's slot, then overwrites that memory whatever
// the outcome; Forget empties the slot, so the row's next check counts in full.
int TSeenMessages::Arrived(int row, const QString& account, int count, const std::optional<std::vector<quint64>>& ids) {
    // A row without a slot has no memory: its whole count is new every time.
    if (row < 1 || row > 3)
        return std::max(0, count);
    std::optional<Memory>& memory = rows_.at(static_cast<std::size_t>(row - 1));
    Memory now{account, std::max(0, count), std::nullopt};
    if (ids) {
        std::vector<quint64> sorted = *ids;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        now.ids = std::move(sorted);
    }

    int arrived = now.count;
    if (memory && memory->account == account) {
        if (memory->ids && now.ids) {
            // The ids not there before; a message deleted meanwhile does not
            // hide one that arrived.
            arrived = 0;
            auto before = memory->ids->cbegin();
            for (const quint64 id : *now.ids) {
                // Both lists ascend, so each search resumes where the last stopped: 2, 5 before
                // and 2, 7, 9 now gives 2 arrived.
                before = std::lower_bound(before, memory->ids->cend(), id);
                if (before == memory->ids->cend() || *before != id)
                    ++arrived;
            }
        } else {
            // Also taken when just one of the two checks had ids.
            arrived = std::max(0, now.count - memory->count);
        }
    }
    memory = std::move(now);
    return arrived;
}

void TSeenMessages::Forget(int row) {
    if (row >= 1 && row <= 3)
        rows_.at(static_cast<std::size_t>(row - 1)).reset();
}
