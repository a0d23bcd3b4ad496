// The common controls library: its controls are always there, so there is nothing to register.
#pragma once

void InitCommonControls();
