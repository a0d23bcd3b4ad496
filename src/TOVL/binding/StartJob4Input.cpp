// The one out-of-line member of the generated records: the StartJob4 request's destructor. It
// releases the record's own texts and its container of job settings; the settings records that the
// container points to belong to whoever allocated them (a context, or the caller) and stay alive.
#include "tovlStub.h"

TOVL2__StartJob4Input::~TOVL2__StartJob4Input() = default;
