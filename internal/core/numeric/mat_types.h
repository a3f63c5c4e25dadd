// Start-up registrations of the matrix, vector and least-squares types, and
// the installs of the vec:: and mat:: word handlers.
#pragma once

namespace wexel {

class Type;

// The parent of every matrix type, set when it registers.
extern Type* gProtoMatType;

// `ProtoMat` (zero value Int 0).
void createRegisterMatProto();
// The eleven generic matrix types in catalog order, then drawing's colour
// matrix.
void CreateRegisterMat2Types();
// ProtoMat, the eleven generic types, the colour matrix, Mat2i1, Mat2i4.
void registerMatrixTypes();
// ProtoVec, VecNf, VecNfIter.
void registerVecTypes();
// OLSModel, ModelCompareResult.
void registerLeastSquaresTypes();

// Fill the vec:: and mat:: handler tables of the core's hooks from their
// sub_ops.def rows.
struct OpFamilyTables;
void fillVecOps(OpFamilyTables& t);
void fillMatOps(OpFamilyTables& t);

}  // namespace wexel
