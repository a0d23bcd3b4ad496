// Marks the entry points a deliverable exports. Every deliverable builds with hidden visibility
// and links with a version script of its entry points (cmake/Vlq07Exports.cmake), so a function
// is exported only when it carries VLQ07_EXPORT and its deliverable's script names it.
#pragma once

#define VLQ07_EXPORT __attribute__((visibility("default")))
